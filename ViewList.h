#pragma once
// Fills the view registry with the client's windows, by the view interface each implements.
void RegisterStaticViews();
