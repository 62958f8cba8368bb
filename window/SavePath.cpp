#include "window/SavePath.h"

#include <wx/filedlg.h>

#include "speech/Speech.h"
#include "window/WxText.h"

namespace sonavik {

std::string AskSavePath(wxWindow* owner, const SaveQuestion& question) {
  wxFileDialog chooser(owner, Wx(question.caption), wxEmptyString, question.defaultName, question.wildcard,
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (chooser.ShowModal() != wxID_OK) return {};
  std::string path = Utf8(chooser.GetPath());
  const size_t slash = path.rfind('/');
  const std::vector<std::string>& extensions = question.extensions;
  if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos && !extensions.empty()) {
    const auto type = static_cast<size_t>(chooser.GetFilterIndex());
    path += type < extensions.size() ? extensions[type] : extensions.front();
  }
  return path;
}

std::string AskExportPath(wxWindow* owner, size_t count, const std::string& nothing, const SaveQuestion& question) {
  if (count == 0) {
    Speak(nothing);
    return {};
  }
  return AskSavePath(owner, question);
}

}  // namespace sonavik
