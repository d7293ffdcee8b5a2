// Every program builds the noise table and selects the Blackman-windowed sinc kernel at start-up;
// the measurement tests run in that state.
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/engine_hooks.h"

#include <gtest/gtest.h>

namespace {

class MeasureEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        BuildSqrtTable();
        SetInterpolationKernel(3);
        SetSaturationLevel(kDefaultSaturationLevel);
    }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MeasureEnvironment);

}  // namespace
