#pragma once
// Fills the module table with every module of the client, in the table's fixed order (which is the
// order of loading, clearing and releasing). The application services append IApp at run time.
void RegisterStaticModules();
