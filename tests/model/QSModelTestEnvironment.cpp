#include "core/QSLogger.h"

#include <gtest/gtest.h>

namespace
{
/** The model logs through the process-wide logger; closing it at the end keeps the leak checks quiet. */
class LoggerShutdown : public ::testing::Environment
{
public:
    void TearDown() override { QSLogger::deleteInstance(); }
};

[[maybe_unused]] auto* const loggerShutdown = ::testing::AddGlobalTestEnvironment (new LoggerShutdown());
} // namespace
