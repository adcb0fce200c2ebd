#pragma once
// Asking the message controller for the files stored messages show and that are missing on disk
// (pictures, short-video thumbnails, link pictures), the local thumbnail of a short video, and whether a
// voice or video message was played. User-interface thread; the requests are only started, never awaited.
#include <vector>

#include "Module/Component/ImMsg.h"
#include "base/CString.h"

namespace CommonCall {

// Requests every missing file of the message's items and news entries; `thumbnail` picks the thumbnail
// of images. A failed image is not asked again, a failed link picture is.
void ResolveImFiles(const ImMsg& msg, bool thumbnail);
// ResolveImFiles for each message, from the last to the first.
void ResolveImsFiles(bool thumbnail, std::vector<ImMsg> msgs);
// "<accounts>/<user id, "@" as "_">/temp/Videotemp/<id>_thumbnail.png", else the same below the user id
// with "@" and "_" as "#"; empty when neither exists.
CString GetVideoThumbnailPath(const CString& videoId);
// Some item's "IsRead" is exactly "False".
bool IsVoiceUnread(const ImMsg& msg);
// "IsRead" "True" on every item, then the message is saved and announced as changed. Returns 1.
int MarkVoiceRead(ImMsg& msg);

}  // namespace CommonCall
