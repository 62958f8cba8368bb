#include "window/SavePath.h"

#include <unistd.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "i18n/Translate.h"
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
    // The chooser asked about the name as typed; the name with its extension may be another
    // file that is there already, which the user cannot see is about to be replaced.
    if (access(path.c_str(), F_OK) == 0) {
      std::string text = Tr("%s already exists. Do you want to replace it?");
      if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path.substr(path.rfind('/') + 1));
      wxMessageDialog ask(owner, Wx(text), Wx(question.caption), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
      if (ask.ShowModal() != wxID_YES) return {};
    }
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
