// A removable-drive library for the counter's tests: the device id "USBSTOR\DISK_<letter>" of a drive root,
// with drive B: answering as drive A: does. The id's block comes from the C runtime's heap, which is the
// scheduler library's allocator.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
struct WideRecord {
  char16_t* data;
  std::uint32_t capacity;
  std::uint32_t length;
};
struct NarrowRecord {
  char* data;
  std::uint32_t capacity;
  std::uint32_t length;
};
}  // namespace

extern "C" __declspec(dllexport) int GetDeviceIDByPath(void* drive_root, void* device_id) {
  const auto* root = static_cast<const WideRecord*>(drive_root);
  auto* id = static_cast<NarrowRecord*>(device_id);
  if (root == nullptr || id == nullptr || root->length != 3 || root->data[1] != u':' || root->data[2] != u'\\') return 0;
  char text[] = "USBSTOR\\DISK_?";
  text[sizeof text - 2] = root->data[0] == u'B' ? 'A' : static_cast<char>(root->data[0]);
  id->data = static_cast<char*>(std::malloc(sizeof text));
  if (id->data == nullptr) return 0;
  std::memcpy(id->data, text, sizeof text);
  id->capacity = sizeof text;
  id->length = sizeof text - 1;
  return 1;
}
