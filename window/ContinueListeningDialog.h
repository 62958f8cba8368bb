#pragma once
// The Continue listening dialog (840): the items left part way through, files and podcast
// episodes alike, newest first, each with the time left; Enter resumes one at its place,
// Delete forgets its place and takes it off the list. GUI thread.
class wxWindow;

namespace sonavik {

// Opens the modal dialog (command 802); a chosen item is played once it has closed.
void ShowContinueListeningDialog(wxWindow* parent);

}  // namespace sonavik
