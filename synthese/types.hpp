#pragma once
// The core's integer types live in base/, below both aleatoire/ and synthese/.
#include "base/types.hpp"
