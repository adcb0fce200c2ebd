#pragma once
#include "platform/win32/Clock.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Win32Types.h"
#include "platform/win32/Window.h"
