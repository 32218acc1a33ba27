// ntsecapi.h names the network logon type "Network", which clashes with the network library's namespace: it
// is included here first with that enumerator renamed SecurityLogonTypeNetwork. The library's headers include
// this before any Windows security header, so that no later inclusion declares the plain name.
#pragma once

#include <windows.h>

#define Network SecurityLogonTypeNetwork
#include <ntsecapi.h>
#undef Network
