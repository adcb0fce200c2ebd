#pragma once
// FilePathToUrl and UrlToFilePath live with the page builders that use them too.
#include "common/Utility/FileUrl.h"
