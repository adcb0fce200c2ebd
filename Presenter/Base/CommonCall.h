#pragma once
// The helpers that all presenters share (namespace CommonCall and the two free functions of the
// language and the scale), in one include.
#include "Presenter/Base/ClientPages.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/ContentItems.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LangTexts.h"
#include "Presenter/Base/LargeImages.h"
#include "Presenter/Base/MessageFiles.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/SortOrders.h"
#include "Presenter/Base/TimeTexts.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Base/Watermark.h"
