// The once-at-start notice of key custody: a new metadata key was made while saved
// passwords were stored under the old one.
#include "services/connection_service.h"
#include "services/registry.h"

namespace brume::services {

void to_json(Json& j, const KeyNoticeView& v) {
  j = Json{{"newKey", v.new_key}, {"unreadablePasswords", v.unreadable_passwords}, {"movedKeyFile", v.moved_key_file}};
}

Result<KeyNoticeView> ConnectionService::TakeKeyNotice() {
  if (store_ == nullptr) return KeyNoticeView{};
  store::KeyNotice notice = store_->TakeKeyNotice();
  return KeyNoticeView{notice.new_key, notice.unreadable_passwords, notice.moved_key_file};
}

BRUME_BOUND_METHODS(connection_key_notice) {
  shell::Bind(bridge, "ConnectionService", "TakeKeyNotice", s.connection, &ConnectionService::TakeKeyNotice);
}

}  // namespace brume::services
