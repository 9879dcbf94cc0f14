// Everything the tests share: the writer's fakes and the process harness.
#pragma once
#include "fakes.h"
#include "harness.h"
