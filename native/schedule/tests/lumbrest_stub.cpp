// A stand-in removable-drive library: copies the int at the first pointer to the second and returns it + 1.
extern "C" __declspec(dllexport) int GetDeviceIDByPath(void* drive_root, void* device_id) {
  if (drive_root == nullptr || device_id == nullptr) return 0;
  *static_cast<int*>(device_id) = *static_cast<int*>(drive_root);
  return *static_cast<int*>(drive_root) + 1;
}
