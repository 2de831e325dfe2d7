#include "auth/pam.h"

#include <gtest/gtest.h>

#include "auth/pam_fixture.h"

namespace brume::auth {
namespace {

TEST(PamCheck, Services) {
  testing::PamServices services;
  auto user = CurrentUser();
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  struct Case {
    const char* service;
    const char* password;
    bool ok;
    const char* message;  // checked when not null
  };
  const Case cases[] = {
      {"brume-permit", "anything", true, nullptr},
      {"brume-deny", "anything", false, "Authentication failure"},
      // The password reaches the module through the conversation, exactly as typed.
      {"brume-password", testing::kRightPassword, true, nullptr},
      {"brume-password", "open sesame ", false, nullptr},
      {"brume-password", "", false, nullptr},
      // The account stack is consulted after a good password.
      {"brume-account-deny", "anything", false, nullptr},
      // Neither the service nor a fallback "other" exists in the folder.
      {"brume-missing", "anything", false, nullptr},
  };
  for (const auto& c : cases) {
    auto result = PamCheck(c.service, services.Dir(), *user, c.password);
    EXPECT_EQ(result.has_value(), c.ok) << c.service << " / " << c.password;
    if (!result) {
      EXPECT_FALSE(result.error().Message().empty()) << c.service;
      if (c.message) {
        EXPECT_EQ(result.error().Message(), c.message) << c.service;
      }
    }
  }
}

}  // namespace
}  // namespace brume::auth
