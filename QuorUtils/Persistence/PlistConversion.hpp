/*
 * Converts settings between C++ types and property-list values, chosen at compile time by the
 * setting's type. Lists and string-keyed maps convert element by element through the same
 * template, so nested types such as a vector of maps work without code of their own. UserDefaults
 * writes through toPlist, while UDPersisting reads through fromPlist and returns its default when
 * that gives nothing.
 */
#pragma once

#include "core/Plist.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QuorUtils {

// How a setting's type travels as a property-list value. Reads are strict:
// a value of another type (or a list with one element of another type)
// reads as nothing.
template <class T> struct PlistConversion {
    static core::PlistValue toPlist(const T& value) { return core::PlistValue(value); }
    static std::optional<T> fromPlist(const core::PlistValue& value) { return core::plistCast<T>(value); }
};

// The element type picks the conversion for each item, so T may itself be a list or a map.
template <class T> struct PlistConversion<std::vector<T>> {
    static core::PlistValue toPlist(const std::vector<T>& value) {
        core::PlistArray out;
        out.reserve(value.size());
        for (const auto& v : value)
            out.push_back(PlistConversion<T>::toPlist(v));
        return core::PlistValue(std::move(out));
    }
    static std::optional<std::vector<T>> fromPlist(const core::PlistValue& value) {
        const auto* array = value.getIf<core::PlistArray>();
        if (!array)
            return std::nullopt;
        std::vector<T> out;
        out.reserve(array->size());
        for (const auto& v : *array) {
            auto element = PlistConversion<T>::fromPlist(v);
            // One bad element rejects the whole list: an array holding 1 and "a" read as a list of
            // integers gives nothing, not a list with just 1. An empty array still reads as an
            // empty list, which is distinct from nothing.
            if (!element)
                return std::nullopt;
            out.push_back(std::move(*element));
        }
        return out;
    }
};

// Only maps keyed by std::string match here; keys pass through unchanged and just the values are
// converted.
template <class T> struct PlistConversion<std::map<std::string, T>> {
    static core::PlistValue toPlist(const std::map<std::string, T>& value) {
        core::PlistDictionary out;
        for (const auto& [k, v] : value)
            out.emplace(k, PlistConversion<T>::toPlist(v));
        return core::PlistValue(std::move(out));
    }
    static std::optional<std::map<std::string, T>> fromPlist(const core::PlistValue& value) {
        const auto* dict = value.getIf<core::PlistDictionary>();
        if (!dict)
            return std::nullopt;
        std::map<std::string, T> out;
        for (const auto& [k, v] : *dict) {
            auto element = PlistConversion<T>::fromPlist(v);
            // As with lists, a single value of the wrong type discards the whole map, so callers
            // never see a partly read setting.
            if (!element)
                return std::nullopt;
            out.emplace(k, std::move(*element));
        }
        return out;
    }
};

// A full specialization wins over the partial ones above, so bytes stay one data value and are not
// converted item by item, whatever container core::Data is.
template <> struct PlistConversion<core::Data> {
    static core::PlistValue toPlist(const core::Data& value) { return core::PlistValue(value); }
    static std::optional<core::Data> fromPlist(const core::PlistValue& value) {
        return core::plistCast<core::Data>(value);
    }
};

// Raw property-list arrays pass through whole, so their elements may be of mixed types; the
// dictionary version below does the same.
template <> struct PlistConversion<core::PlistArray> {
    static core::PlistValue toPlist(const core::PlistArray& value) { return core::PlistValue(value); }
    static std::optional<core::PlistArray> fromPlist(const core::PlistValue& value) {
        return core::plistCast<core::PlistArray>(value);
    }
};

template <> struct PlistConversion<core::PlistDictionary> {
    static core::PlistValue toPlist(const core::PlistDictionary& value) { return core::PlistValue(value); }
    static std::optional<core::PlistDictionary> fromPlist(const core::PlistValue& value) {
        return core::plistCast<core::PlistDictionary>(value);
    }
};

} // namespace QuorUtils
