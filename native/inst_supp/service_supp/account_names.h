// The two written forms of a local account: qualified with the computer name ("HOST\user") and the dot form
// (".\user"). Both results are in upper case.
//
//   ConvertComputerNameToDot(L"host\\svc")  // ".\SVC" on HOST
//   ConvertDotToComputerName(L".\\svc")     // "HOST\SVC"
#pragma once

#include <string>

// A "." or missing domain becomes the computer name (the DNS domain name on a domain controller).
std::wstring ConvertDotToComputerName(const std::wstring& account);
// A domain that names this computer (regardless of case), or none, becomes ".".
std::wstring ConvertComputerNameToDot(const std::wstring& account);
