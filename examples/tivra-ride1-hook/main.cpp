// The agent starts this program before each tool use; until the gate is
// wired in it answers nothing, which leaves the agent's own prompt in charge.
int main() { return 0; }
