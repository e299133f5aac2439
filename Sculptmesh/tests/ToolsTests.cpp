/*
 * Pins the text names and numbering of the deform tools and the names of the error cases. Tool
 * names are checked in both directions, to text and back, while errors are only turned into text.
 */
#include <gtest/gtest.h>

#include <set>

#include "Sculptmesh/Tools/DeformTool.hpp"
#include "Sculptmesh/Tools/DeformerError.hpp"

using namespace Sculptmesh;

TEST(DeformTool, NamesRoundTripInDeclarationOrder) {
    const char* names[] = {"eyeSize",     "eyeTilt",      "eyeDistance", "eyebrowThickness", "eyebrowLift",
                           "eyebrowTilt", "eyebrowShape", "noseScale",   "noseBridgeWidth",  "noseLift",
                           "lipSize",     "lipSmile",     "jawSize"};
    ASSERT_EQ(allDeformTools.size(), 13u);
    // The list position, enum value and name must agree, so a tool inserted midway needs its name
    // at the same place here.
    for (std::size_t k = 0; k < allDeformTools.size(); ++k) {
        EXPECT_EQ(static_cast<std::size_t>(allDeformTools[k]), k);
        EXPECT_EQ(toString(allDeformTools[k]), names[k]);
        EXPECT_EQ(fromString<DeformTool>(names[k]), allDeformTools[k]);
    }
    EXPECT_EQ(allDeformTools.front(), DeformTool::eyeSize);
    EXPECT_EQ(allDeformTools.back(), DeformTool::jawSize);
}

TEST(DeformTool, UnknownNamesGiveNothing) {
    // Matching is exact: wrong case, a trailing space or a mere prefix finds no tool.
    for (const char* name : {"", "EyeSize", "eyesize", "JAWSIZE", "jawSize ", "eye"})
        EXPECT_EQ(fromString<DeformTool>(name), std::nullopt) << '"' << name << '"';
}

TEST(DeformerError, CasesAreDistinctAndNamed) {
    // The set merges equal names, so four entries prove that no two cases share one.
    const std::set<std::string_view> names{
        toString(DeformerError::faceNotFound), toString(DeformerError::toolInputOutOfRange),
        toString(DeformerError::faceIndexOutOfRange), toString(DeformerError::sceneNotInitialized)};
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(toString(DeformerError::faceNotFound), "faceNotFound");
}
