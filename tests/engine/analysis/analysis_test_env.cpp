// Every program builds the noise table, selects the Blackman-windowed sinc kernel and sets the
// saturation level at start-up; the analysis tests run in that state.
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/engine_hooks.h"

#include <gtest/gtest.h>

namespace {

class AnalysisEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        BuildSqrtTable();
        SetInterpolationKernel(3);
        SetSaturationLevel(kDefaultSaturationLevel);
    }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new AnalysisEnvironment);

}  // namespace
