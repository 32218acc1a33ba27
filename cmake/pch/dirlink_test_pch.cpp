// The program that compiles the test programs' precompiled header once for them all.
int main() { return 0; }
