#include "platform/win32/ConsoleText.h"

#include "platform/system/win32/WinApi.h"

namespace quillrun {

namespace {

// The length of the UTF-8 sequence that starts at bytes[at]; 0 when none can start there, -1
// when the bytes end inside one.
int Utf8Sequence(std::string_view bytes, size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range: no overlong forms, surrogates
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return -1;
    const auto b = static_cast<unsigned char>(bytes[at + i]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return length;
}

}  // namespace

ConsoleTextDecoder::ConsoleTextDecoder(unsigned codePage) : codePage_(codePage) {}

std::string ConsoleTextDecoder::Decode(std::string_view bytes) {
  std::string data = held_;
  data.append(bytes);
  held_.clear();
  if (codePage_ == CP_UTF8) return data;
  if (!utf8_) return FromCodePage(data, false);
  size_t at = 0;
  while (at < data.size()) {
    const int n = Utf8Sequence(data, at);
    if (n == 0) break;
    if (n < 0) {
      held_ = data.substr(at);
      data.resize(at);
      return data;
    }
    at += static_cast<size_t>(n);
  }
  if (at == data.size()) return data;
  utf8_ = false;
  return data.substr(0, at) + FromCodePage(std::string_view(data).substr(at), false);
}

std::string ConsoleTextDecoder::Finish() {
  std::string rest;
  rest.swap(held_);
  if (rest.empty() || codePage_ == CP_UTF8) return rest;
  // A character begun and never ended was not UTF-8 after all.
  return FromCodePage(rest, true);
}

std::string ConsoleTextDecoder::FromCodePage(std::string_view bytes, bool last) {
  size_t whole = bytes.size();
  if (!last) {
    // A double-byte code page's lead byte at the end waits for its trail byte.
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (!IsDBCSLeadByteEx(codePage_, static_cast<BYTE>(bytes[i]))) continue;
      if (i + 1 == bytes.size()) {
        whole = i;
        break;
      }
      ++i;
    }
    held_.assign(bytes.substr(whole));
  }
  if (whole == 0) return {};
  const int n = MultiByteToWideChar(codePage_, 0, bytes.data(), static_cast<int>(whole), nullptr, 0);
  if (n <= 0) return std::string(bytes.substr(0, whole));  // a code page this system lacks
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage_, 0, bytes.data(), static_cast<int>(whole), wide.data(), n);
  return win32::Narrow(wide);
}

}  // namespace quillrun
