// Corners, crossings and T-junctions of ink near a position, each placed
// where the centrelines fitted to its arms cross: the arms are found where
// they cross a ring around the position, followed along their ink out to
// the sheet and in towards the junction, and fitted only where the other
// arms' ink lies clear of them, so that neither the merged ink near the
// junction nor its rounded join moves the meeting point.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "snap/ink_field.h"

namespace mirudan::snap {

// The junctions whose meeting point lies within `radius` of field.raw, in
// patch coordinates, nearest first.
std::vector<Eigen::Vector2d> findJunctions(const InkField& field, double radius);

}  // namespace mirudan::snap
