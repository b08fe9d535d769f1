#include "env.hpp"
