/*
 * A name is built first, then claimed on disk. The template's tokens become strftime codes,
 * strftime fills them in, and characters unfit for a file name are dropped; an empty outcome
 * switches to the default template, and the stem is cut so that the extension still fits.
 * CreateRecordingFile then tries that name and numbered variants until a create succeeds, fails
 * for a reason other than an existing file, or the numbers run out.
 */
#include "recording/RecordingName.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace sonavik {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxTemplateChars = 255;

// The closing brace keeps "{min}" from matching inside "{minute}". The accented literal is split
// because the escape \xA9 would otherwise take the following "e" as a hex digit.
constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
    {"{ann\xC3\xA9" "e}", "%Y"}, {"{annee}", "%Y"}, {"{mois}", "%m"},   {"{jour}", "%d"},
    {"{heure}", "%H"},           {"{minute}", "%M"}, {"{seconde}", "%S"}, {"{year}", "%Y"},
    {"{month}", "%m"},           {"{day}", "%d"},    {"{hour}", "%H"},   {"{min}", "%M"},
    {"{second}", "%S"},          {"{sec}", "%S"},
};

std::size_t CodePoints(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é"
  // count once.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
void CutUtf8(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return;
  // Cutting "aé" (61 C3 A9) to 2 bytes would land on A9, so end steps back to 1 and only "a"
  // stays.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// strftime, then the characters a file name cannot hold removed. Empty when unusable.
std::string Expand(const std::string& templateText, const std::tm& when) {
  const std::string withCodes = ReplaceRecordingTokens(templateText);
  if (withCodes.empty()) return {};
  // Room for 255 characters of up to four bytes; the limit is then checked in characters.
  char buffer[kMaxTemplateChars * 4 + 1];
  const std::size_t length = std::strftime(buffer, sizeof buffer, withCodes.c_str(), &when);
  // strftime returns 0 when the text does not fit the buffer, and also when it is empty.
  if (length == 0 || CodePoints(std::string_view(buffer, length)) > kMaxTemplateChars) return {};
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) continue;
    name += static_cast<char>(c);
  }
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace

std::string RecordingExtension(int format) {
  switch (format) {
    case 1: return ".mp3";
    case 2: return ".ogg";
    case 3: return ".flac";
    default: return ".wav";
  }
}

std::string ReplaceRecordingTokens(std::string text) {
  for (const auto& [token, code] : kTokens) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + code.size())) {
      text.replace(at, token.size(), code);
    }
  }
  return text;
}

std::string MakeRecordingFileName(int format, const std::string& templateText, const std::tm& when) {
  std::string stem = Expand(templateText, when);
  if (stem.empty()) stem = Expand(kDefaultRecordingTemplate, when);
  const std::string extension = RecordingExtension(format);
  // With ".flac" the stem may take 255 - 5 = 250 bytes.
  CutUtf8(stem, kMaxNameBytes - extension.size());
  return stem + extension;
}

std::string JoinRecordingPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

OutputFile CreateRecordingFile(const std::string& folder, const std::string& name, int* error) {
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::string stem = name.substr(0, name.size() - extension.size());
  // Names made here hold no "/" and are not "." or "..": the path lies inside the folder.
  if (name.empty() || name.find('/') != std::string::npos || stem.empty() || name.size() > kMaxNameBytes) {
    if (error) *error = EINVAL;
    return {};
  }
  int code = 0;
  for (int copy = 1; copy < 10000; ++copy) {
    std::string candidate = name;
    if (copy > 1) {
      const std::string suffix = " (" + std::to_string(copy) + ")";
      std::string cut = stem;
      // The number must survive the cut: with " (2)" and ".wav" the stem keeps at most 255 - 4 - 4
      // = 247 bytes.
      CutUtf8(cut, kMaxNameBytes - extension.size() - suffix.size());
      candidate = cut + suffix + extension;
    }
    OutputFile file = OutputFile::Create(JoinRecordingPath(folder, candidate), &code);
    // Only a taken name is worth another number; an error such as a missing folder would recur for
    // each candidate.
    if (file.IsOpen() || code != EEXIST) {
      if (error) *error = code;
      return file;
    }
  }
  if (error) *error = EEXIST;
  return {};
}

}  // namespace sonavik
