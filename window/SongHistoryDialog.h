#pragma once
// The Song History dialog (991): the titles heard on streams, newest first, with copy and
// clear. GUI thread.
class wxWindow;

namespace sonavik {

void ShowSongHistoryDialog(wxWindow* parent);

}  // namespace sonavik
