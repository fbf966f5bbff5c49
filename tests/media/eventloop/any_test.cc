/*
 * Checks a holder of values of arbitrary type: what a cast to the wrong type throws and logs, how
 * an empty holder differs from one holding a null pointer, and that copies own their value. The
 * use count of a shared_ptr tells how many holders still keep it.
 */
#include "media/eventloop/any.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "media/eventloop/extradata.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

TEST(Any, CastsOnlyToTheExactTypeAndNamesBothOtherwise) {
  const support::LogCapture log;
  const std::string wanted_int =
      std::string("any_cast badcast. name: ") + typeid(int).name() + ", ";

  const any wide = int64_t{7};
  EXPECT_EQ(any_cast<int64_t>(wide), 7);
  EXPECT_THROW(any_cast<int>(wide), std::bad_cast);
  EXPECT_TRUE(log.Contains(wanted_int + typeid(int64_t).name() + "\n"));

  EXPECT_TRUE(any().empty());
  EXPECT_FALSE(any(nullptr).empty());
  EXPECT_THROW(any_cast<int>(any()), std::bad_cast);
  EXPECT_TRUE(log.Contains(wanted_int + typeid(void).name() + "\n"));
}

TEST(Any, CopiesItsValueAndNeverNests) {
  const auto shared = std::make_shared<int>(1);
  any original = shared;
  any copy = original;
  // The local pointer, original and copy hold one reference each. A copy that wrapped the other
  // holder would give the same count, but the cast on the next line would then throw.
  EXPECT_EQ(shared.use_count(), 3);
  EXPECT_EQ(any_cast<std::shared_ptr<int>>(copy), shared);

  const uint8_t bytes[] = {1, 2, 3};
  original = Extradata(bytes);
  copy = original;
  EXPECT_EQ(shared.use_count(), 1);
  // Writes into what the cast returned; copy must still read 1, 2, 3.
  any_cast<Extradata>(copy).data()[0] = 9;
  original = any();
  EXPECT_EQ(any_cast<Extradata>(copy), Extradata(bytes, 3));
}

}  // namespace
}  // namespace tvq
