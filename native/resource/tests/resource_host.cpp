// A small program that resource modules are appended to.
int main() { return 0; }
