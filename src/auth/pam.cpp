#include "auth/pam.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace brume::auth {

namespace {

struct Conversation {
  std::string password;
  std::string user;
};

// Answers password prompts with the typed password and user-name prompts with the user.
// PAM frees the replies, so they are malloc'ed.
int Converse(int count, const struct pam_message** messages, struct pam_response** replies, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* conversation = static_cast<Conversation*>(data);
  auto* answers = static_cast<pam_response*>(calloc(count, sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; i++) {
    const char* text = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: text = conversation->password.c_str(); break;
      case PAM_PROMPT_ECHO_ON: text = conversation->user.c_str(); break;
      default: break;  // informational texts need no answer
    }
    if (text != nullptr) {
      answers[i].resp = strdup(text);
      if (answers[i].resp == nullptr) {
        for (int j = 0; j < i; j++) {
          if (answers[j].resp) {
            explicit_bzero(answers[j].resp, strlen(answers[j].resp));
            free(answers[j].resp);
          }
        }
        free(answers);
        return PAM_BUF_ERR;
      }
    }
  }
  *replies = answers;
  return PAM_SUCCESS;
}

}  // namespace

Result<void> PamCheck(std::string_view service, std::string_view confdir, std::string_view user,
                      std::string_view password) {
  Conversation conversation{std::string(password), std::string(user)};
  struct pam_conv conv = {Converse, &conversation};
  pam_handle_t* handle = nullptr;
  std::string service_text(service);
  std::string confdir_text(confdir);
  // The system's own folder through plain pam_start, which PAM wrappers (pam_wrapper in
  // the browser tests) take over; a folder of our own only through pam_start_confdir.
  int rc = confdir_text.empty() ? pam_start(service_text.c_str(), conversation.user.c_str(), &conv, &handle)
                                : pam_start_confdir(service_text.c_str(), conversation.user.c_str(), &conv,
                                                    confdir_text.c_str(), &handle);
  if (rc == PAM_SUCCESS) {
    rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  }
  std::string description;
  if (rc != PAM_SUCCESS) {
    const char* text = pam_strerror(handle, rc);  // Linux-PAM reads no handle state here
    description = text != nullptr && *text != '\0' ? text : "authentication failed";
  }
  if (handle != nullptr) pam_end(handle, rc);
  explicit_bzero(conversation.password.data(), conversation.password.size());
  if (rc != PAM_SUCCESS) return Fail(description);
  return {};
}

Result<std::string> CurrentUser() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return Fail("no account for the current user");
  return std::string(found->pw_name);
}

}  // namespace brume::auth
