// A test's helpers may call each other: the check reads no tests/ folder.
int back(int n);

int forth(int n)
{
    return n <= 0 ? 0 : back(n - 1);
}
