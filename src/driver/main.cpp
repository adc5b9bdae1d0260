// Placeholder entry point (replaced by the command-line driver).
int main() { return 0; }
