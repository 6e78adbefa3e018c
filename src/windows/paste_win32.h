// What the Windows paste offers beyond the paste seam.
#pragma once

namespace sayvel::paste_win32 {

// Renders the text that the paste offered by delayed rendering and no
// program has read yet, so that it stays on the clipboard after the
// program ends; does nothing when there is none or the clipboard is no
// longer ours. Every exit path (Quit, WM_CLOSE, Ctrl+C, the end of the
// session) calls it before the process ends. Any thread; may wait about
// 0.5 s for a clipboard another program holds open.
void render_pending_text();

}  // namespace sayvel::paste_win32
