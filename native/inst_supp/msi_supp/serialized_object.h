// Errors and string lists as serialized objects, and the marker texts that carry them to an outer program
// watching the installer's messages. A serialized object is an XML packet (UTF-8 with its byte-order mark,
// "<XML_SERIALIZER>") holding one element "SerializedObject"; a marker is a fixed GUID and keyword followed by
// plain text or the Base64 of such a packet. The outer program compares each prefix exactly, so the GUIDs keep
// their mixed case.
//
//   msi_api::log(install, msi_supp::MakeErrorMarker(error));  // "{09FC4C04-...} Common::Error (Base64) = ..."
//   Common::Error copy;
//   msi_supp::DeserializeObject(bytes, copy);
//
// Failures of the serializer and the deserializer are thrown as Common::Error, unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace msi_supp {

inline constexpr wchar_t kErrorMarkerPrefix[] = L"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = ";
inline constexpr wchar_t kFatalErrorMarkerPrefix[] = L"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ";
inline constexpr wchar_t kInteractionMarkerPrefix[] = L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ";
inline constexpr wchar_t kMessageMarkerPrefix[] = L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} ";
inline constexpr wchar_t kFilesInUseMarkerPrefix[] = L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use ";
inline constexpr wchar_t kRequireServicesMarkerPrefix[] =
    L"{217F68A8-0F2D-4a96-885C-61033103000C} require services ";

// The message kinds of MakeMessageMarker.
enum MessageKind : int { kGeneralInformation = 1, kFilesInUse = 2, kRequireServices = 3 };

// A question for the user; travels as the list [caption, text, flags in signed decimal].
struct InteractionRequest {
  std::wstring caption;
  std::wstring text;
  std::int32_t flags = 0;
};

// bytes is replaced by the serialized object.
void SerializeObject(const Common::Error& error, std::vector<unsigned char>& bytes);
void SerializeObject(const std::vector<std::wstring>& strings, std::vector<unsigned char>& bytes);
std::wstring SerializeToBase64(const Common::Error& error);
std::wstring SerializeToBase64(const std::vector<std::wstring>& strings);

// Reads the error of a serialized object back into error (an empty range is the deserializer's to judge).
void DeserializeObject(const std::vector<unsigned char>& bytes, Common::Error& error);
// Reads the string list of a serialized object: the "item" children of its "vector", up to the first other.
void DeserializeObject(const std::vector<unsigned char>& bytes, std::vector<std::wstring>& strings);

std::wstring MakeErrorMarker(const Common::Error& error);
std::wstring MakeFatalErrorMarker(const Common::Error& error);
std::wstring MakeInteractionMarker(const InteractionRequest& request);
// Kinds 1 to 3 get their prefix; any other kind gives the text unchanged.
std::wstring MakeMessageMarker(int kind, const std::wstring& text);

}  // namespace msi_supp
