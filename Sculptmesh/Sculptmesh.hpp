/*
 * Lets a client include the library's parts through one header.
 */
#pragma once

// The face-mesh deformation library's public interface.
#include "Sculptmesh/Deformer/FaceDeformer.hpp"
#include "Sculptmesh/Detection/LandmarkDetector.hpp"
#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Landmarks/ImageHelpers.hpp"
#include "Sculptmesh/Manager/FaceDeformManager.hpp"
#include "Sculptmesh/Manager/SceneView.hpp"
#include "Sculptmesh/Skeleton/Skeleton.hpp"
#include "Sculptmesh/Tools/DeformTool.hpp"
#include "Sculptmesh/Tools/DeformerError.hpp"

extern "C" {
// Only declared here, with C linkage; a program that uses these constants must link in their
// definitions.
extern const double SculptmeshVersionNumber;
extern const unsigned char SculptmeshVersionString[];
}
