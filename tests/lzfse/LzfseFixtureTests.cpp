#include <gtest/gtest.h>

#include "foundation/compression/Lzfse.h"

namespace rimlo::lzfse {
namespace {

TEST(LzfseFixtures, Placeholder) {}

}  // namespace
}  // namespace rimlo::lzfse
