#pragma once
// The save-file and folder dialogs a presenter asks its window for, and their answers. Plain values.
#include <vector>

#include "base/CString.h"
#include "base/FileHelper.h"

// A save-file (folder 0) or folder dialog; its answer comes back with the context and purpose. In a
// chosen folder the file name is appended.
struct FileDialogRequest {
    int folder = 0;
    int option = 0;
    CString defaultExtension;
    CString fileName;
    CString filter;
    int option2 = 0;
    CString context;  // as a rule the conversation id, or the item the dialog is for
    int purpose = 0;
};

// The save dialog for a received picture or file called `name` (a folder dialog for a folder): the name
// proposed whole, made one plain file name (a peer's "../" or "/" never reaches the chosen folder), its
// extension as the default and in the filter; without one a picture's filter lists the picture types, a
// file's all files.
inline FileDialogRequest SaveItemDialog(const CString& name, bool picture, bool folder, const CString& context,
                                        int purpose) {
    FileDialogRequest request;
    request.folder = folder ? 1 : 0;
    request.fileName = name.IsEmpty() ? CString() : FileHelper::SafeFileName(name);
    CString title;
    FileHelper::SplitNameAndExt(request.fileName, title, request.defaultExtension);
    const CString& ext = request.defaultExtension;
    if (ext.IsEmpty())
        request.filter = picture ? u"Image File (*.bmp;*.gif;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.jpg;*.jpeg;*.png||"
                                 : u"All Files (*.*)|*.*||";
    else
        request.filter.Format(picture ? u"%s Files(*.%s)|*.%s||" : u"%s Files(*.%s)|*.%s|All Files (*.*)|*.*||", ext, ext, ext);
    request.context = context;
    request.purpose = purpose;
    return request;
}

struct FileDialogResult {
    int accepted = 0;
    std::vector<CString> paths;  // one entry when accepted
    CString context;
    int purpose = 0;
};
