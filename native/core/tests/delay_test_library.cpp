// The library the delayed-import tests bind: one entry by name, one by ordinal only.
extern "C" int DelayTestAnswer() {
  return 42;
}
extern "C" int DelayTestOrdinal() {
  return 7;
}
