// The quadtree now lives with the sparse pattern.
#pragma once

#include "pattern/cell_tree.h"
