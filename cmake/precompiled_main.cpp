// Only here so the shared precompiled header of the executables has a target to be made in.
int main()
{
    return 0;
}
