// HTTP(S) through WinHTTP: one session per request, the system's proxy
// setting and certificate store, redirects left to the shared code.
#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/http_hop.h"
#include "wide.h"

namespace velorum::platform::detail {

namespace {

// Owns one WinHTTP handle, with null as the empty state because the WinHTTP open calls return null
// on failure. http_hop declares session, connection and request in that order, so they close in
// reverse, each child before its parent.
struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET handle) : h(handle) {}
  ~Internet() {
    if (h) ::WinHttpCloseHandle(h);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
};

// WinHTTP's own errors have their texts in winhttp.dll.
std::string winhttp_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // With both sources set, the module's message table is searched first and the system's next, so
  // plain Win32 codes get a text too.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                             nullptr);
  std::string message = n ? win::narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) ::LocalFree(buf);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // Code 12002 is 0x2EE2 and shows as 0x80072EE2; without a text the number stands alone.
  const auto hresult = static_cast<unsigned>(HRESULT_FROM_WIN32(code));
  if (message.empty()) return fmt::format("0x{:08X}", hresult);
  return fmt::format("{} (0x{:08X})", message, hresult);
}

// Call it straight after the failing call, before another API call replaces the thread's error
// code.
std::unexpected<std::string> last_error() { return std::unexpected(winhttp_error_text(::GetLastError())); }

// Asks twice: the first call has no buffer and fails with the size needed, the second fetches the
// text. A missing header fails with another code and gives nullopt.
std::optional<std::string> header_text(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // Sizes are in bytes. For a five-letter value the first call reports 12 with the terminator, the
  // second 10 without it, hence the new division below.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return win::narrow(std::wstring_view(buf.data(), size / sizeof(wchar_t)));
}

}  // namespace

std::expected<void, std::string> http_hop(const HttpHop& hop, const HopHeadFn& on_head, const HopBodyFn& on_body) {
  using Clock = std::chrono::steady_clock;
  // Counted from before the connection is made, but checked only between reads; a single blocking
  // call is bounded by the WinHTTP timeouts instead.
  const auto deadline = Clock::now() + hop.timeout;
  const std::wstring url = win::widen(hop.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into url instead of a copy. The parts
  // are not null-terminated, so each is read with its length, and url must outlive them.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return last_error();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes separately: "/a?b=1" is split into "/a" and "?b=1".
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Internet session(
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return last_error();
  // Zero would mean no time limit to WinHTTP, so the least is 1 ms.
  const int ms = static_cast<int>(std::clamp<std::int64_t>(hop.timeout.count(), 1, INT32_MAX));
  ::WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  Internet connection(::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection.h) return last_error();
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Internet request(::WinHttpOpenRequest(connection.h, win::widen(hop.method).c_str(), path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (!request.h) return last_error();
  // Must be set before sending; a 301 then arrives as an ordinary reply with head.location filled
  // in.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));
  // Add with replace means a later header of the same name overwrites an earlier one.
  for (const auto& header : *hop.headers) {
    const std::wstring line = win::widen(header.name + ": " + header.value);
    if (!::WinHttpAddRequestHeaders(request.h, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return last_error();
    }
  }

  // Only an exact "POST" sends a body; for other methods hop.body is never touched.
  const bool post = hop.method == "POST";
  const DWORD length = post ? static_cast<DWORD>(hop.body->size()) : 0;
  void* data = post && length ? const_cast<char*>(hop.body->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!::WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0)) {
    return last_error();
  }
  if (!::WinHttpReceiveResponse(request.h, nullptr)) return last_error();

  HttpHopHead head;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return last_error();
  }
  head.status = static_cast<int>(status);
  head.content_length = header_text(request.h, WINHTTP_QUERY_CONTENT_LENGTH);
  head.location = header_text(request.h, WINHTTP_QUERY_LOCATION);
  head.content_type = header_text(request.h, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
  // A false from either callback ends the hop early as a success, not as an error.
  if (!on_head(head)) return {};

  std::vector<char> buffer(hop.chunk_size);
  for (;;) {
    if (Clock::now() >= deadline) return std::unexpected("the reply took too long");
    DWORD got = 0;
    if (!::WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return last_error();
    if (got == 0) break;
    // The view points into buffer, which the next read overwrites, so on_body must copy what it
    // wants to keep.
    if (!on_body(std::string_view(buffer.data(), got))) return {};
  }
  return {};
}

}  // namespace velorum::platform::detail
