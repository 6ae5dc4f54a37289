#pragma once
// The conversion error lives with the platform seam so that every layer can raise it.
#include "platform/ConvertError.h"
