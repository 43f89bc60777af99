#include "platform/app_handle.hpp"
