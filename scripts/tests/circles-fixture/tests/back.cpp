// A test's helpers may call each other: the check reads no tests/ folder.
int forth(int n);

int back(int n)
{
    return n <= 0 ? 0 : forth(n - 1);
}
