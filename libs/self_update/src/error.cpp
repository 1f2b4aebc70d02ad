#include "self_update/error.hpp"
