// fill tests
#include <gtest/gtest.h>
