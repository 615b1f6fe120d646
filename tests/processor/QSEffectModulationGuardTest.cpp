#include "QSEffectGuardSupport.h"
#include "QSFilterEffectTestSupport.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

namespace
{
struct EffectCase
{
    const char* element;
    int channels;

    friend void PrintTo (const EffectCase& c, std::ostream* os) { *os << c.element << " " << c.channels << " channels"; }
};

class EffectModulationGuard : public ::testing::TestWithParam<EffectCase>
{
};

// Whatever value a modulation gives an effect's parameters, in any mode, its output stays finite,
// silence stays silence and no input is raised by more than 46 dB (about what a phaser rings at
// its largest feedback): nothing after an auxiliary output's effects would catch it.
TEST_P (EffectModulationGuard, ModulatedToAnyValueStaysFiniteAndBounded)
{
    const auto& param = GetParam();
    constexpr int blockSize = 256;
    const auto sweep = qstest::runModulationSweep ([&] { return qstest::makePreparedEffect (param.element, 44100.0, blockSize); },
                                                   param.channels, blockSize, 1.0e5f * 200.0f);

    EXPECT_GT (sweep.numCases, 0);
    EXPECT_TRUE (sweep.failures.empty()) << param.element << "\n" << sweep.failures;
}

INSTANTIATE_TEST_SUITE_P (
    EveryEffect, EffectModulationGuard,
    ::testing::Values (EffectCase { "<effect type=\"chorus\"/>", 2 }, EffectCase { "<effect type=\"convolution\"/>", 2 },
                       EffectCase { "<effect type=\"delay\"/>", 2 }, EffectCase { "<effect type=\"gain\"/>", 2 },
                       EffectCase { "<effect type=\"lowpass\"/>", 2 }, EffectCase { "<effect type=\"bandpass\"/>", 1 },
                       EffectCase { "<effect type=\"highpass\"/>", 2 }, EffectCase { "<effect type=\"lowpass_1pl\"/>", 2 },
                       EffectCase { "<effect type=\"phaser\"/>", 2 }, EffectCase { "<effect type=\"reverb\"/>", 2 },
                       EffectCase { "<effect type=\"wave_folder\"/>", 2 }, EffectCase { "<effect type=\"wave_shaper\"/>", 2 },
                       EffectCase { "<effect type=\"wave_shaper\" highQuality=\"1\"/>", 1 },
                       EffectCase { "<effect type=\"peak\"/>", 2 }, EffectCase { "<effect type=\"notch\"/>", 2 },
                       EffectCase { "<effect type=\"pitch_shift\"/>", 2 }),
    qstest::PrintedCaseName());
} // namespace
