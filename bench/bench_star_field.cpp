// The synthetic star-field generator at full frame size: tests and benchmarks make such frames often.
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>

namespace {

void BM_MakeStarField_24MP_3000Stars(benchmark::State& state)
{
    testsupport::StarFieldParams params;
    params.width = 6000;
    params.height = 4000;
    params.count = 3000;
    params.profile = state.range(0) ? testsupport::Profile::Moffat : testsupport::Profile::Gaussian;
    params.fwhmModel = {0, 0, 0, 3.0, 1e-7, 1e-7};
    for (auto _ : state) {
        testsupport::StarField field = testsupport::MakeStarField(params);
        benchmark::DoNotOptimize(field.image.get());
    }
}
BENCHMARK(BM_MakeStarField_24MP_3000Stars)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
