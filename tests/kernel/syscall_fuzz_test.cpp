#include "syscall_test_support.h"
