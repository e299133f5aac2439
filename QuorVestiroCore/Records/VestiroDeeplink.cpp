/*
 * Maps deeplink paths to the flow that opens them and carries deeplinks to and from JSON, with
 * path and op read strictly and the text fields plainly.
 */
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include "QuorVestiroCore/Records/StrictCoding.hpp"

namespace QuorVestiroCore {

std::optional<VestiroFlowOperation> flowOperation(const std::optional<VestiroPathType>& path) {
    if (!path)
        return std::nullopt;
    switch (*path) {
    case VestiroPathType::aiEffect:
    case VestiroPathType::faceIllusion:
        return VestiroFlowOperation::aiEditor;
    case VestiroPathType::feedback:
    case VestiroPathType::cartoon2d:
        return std::nullopt;
    // Takes the six remaining paths, among them aiAvatar and flux. A path added to the enum lands
    // here too unless it gets a case.
    default:
        return VestiroFlowOperation::aiTrained;
    }
}

core::Decoded<VestiroDeeplink> VestiroDeeplink::decode(const core::JsonReader& r) {
    VestiroDeeplink d;
    // Removes the member's "FREE" default, which must not pass for a value the document gave.
    d.usage_state.reset();
    readStrictEnum(r, "path", d.path);
    r.read("collection", d.collection);
    r.read("usage_state", d.usage_state);
    readStrictEnum(r, "op", d.op);
    r.read("id", d.id);
    r.read("correlation", d.correlation);
    r.read("version", d.version);
    return r.result(std::move(d));
}

void VestiroDeeplink::encode(core::JsonWriter& w) const {
    w.write("path", path);
    w.write("collection", collection);
    w.write("usage_state", usage_state);
    w.write("op", op);
    w.write("id", id);
    w.write("correlation", correlation);
    w.write("version", version);
}

} // namespace QuorVestiroCore
