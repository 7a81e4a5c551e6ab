/*
 * Builds the typed values and shared error texts of the proxy stores, and implements the read-back
 * check. The confirming store forwards a change first, then reads the same name from the inner
 * store to decide whether the change took effect.
 */
#include "platform/system_proxy/system_proxy.hpp"

#include <cerrno>

#include "util/os_error.hpp"

namespace vantrel {

std::string_view proxy_value_name_text(ProxyValueName name) {
  switch (name) {
    case ProxyValueName::Enable: return "ProxyEnable";
    case ProxyValueName::Server: return "ProxyServer";
    case ProxyValueName::Override: return "ProxyOverride";
  }
  return "ProxyEnable";
}

ProxyValue dword_value(std::uint32_t number) {
  std::string bytes(4, '\0');
  // Shifting fixes the byte order whatever the host's: 258 (0x0102) becomes the bytes 02 01 00 00.
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFFu);
  return ProxyValue{ProxyValueType::Dword, std::move(bytes)};
}

ProxyValue string_value(std::string text) {
  return ProxyValue{ProxyValueType::String, std::move(text)};
}

Error proxy_value_absent_error() { return Error{os_error_text(ENOENT)}; }

namespace {

Error not_kept_error(ProxyValueName name) {
  return Error{"the desktop settings did not keep the new value of " +
               std::string(proxy_value_name_text(name)) + " (is a session bus running?)"};
}

}  // namespace

Result<void> ConfirmingProxyStore::write(ProxyValueName name, const ProxyValue& value) {
  if (auto written = ForwardingProxyStore::write(name, value); !written) return written;
  const auto kept = inner().read(name);
  // The comparison covers the type as well as the bytes, and a failed read counts as not kept.
  if (!kept || *kept != value) return std::unexpected(not_kept_error(name));
  return {};
}

Result<void> ConfirmingProxyStore::remove(ProxyValueName name) {
  // An already absent value returns the inner store's error here, before any read-back.
  if (auto removed = ForwardingProxyStore::remove(name); !removed) return removed;
  if (inner().read(name)) return std::unexpected(not_kept_error(name));
  return {};
}

}  // namespace vantrel
