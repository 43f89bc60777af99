#include "app/app_handle.hpp"
