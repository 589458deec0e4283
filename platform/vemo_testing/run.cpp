#include "vemo_testing/run.hpp"
