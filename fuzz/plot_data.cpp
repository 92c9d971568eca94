// Moving-window plot-data files: read as `orvel show FILE.plotdata` reads them, then written,
// read back and drawn; our own bytes must always read back the same.
#include "fuzz/common.h"
#include "index/moving_window.h"

namespace orvel::fuzz {

void FuzzPlotData(Input data) {
  Setup();
  Refusing([&] {
    const auto d = TMovingWindowPlotDataHolder::ReadPlotData(data, "input.plotdata");
    const auto bytes = d.PlotDataBytes();
    const auto back = TMovingWindowPlotDataHolder::ReadPlotData(bytes, "saved.plotdata");
    // Bytes, not values: a NaN read from the input never equals itself.
    if (back.PlotDataBytes() != bytes) Fail("plot data read back differently");
    static_cast<void>(MovingWindowSvg(back));
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzPlotData)
