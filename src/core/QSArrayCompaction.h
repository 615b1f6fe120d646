#pragma once

/** Moves the objects of a ReferenceCountedArray for which leaves() is true to its end in one
    pass, keeping the order of the others, and returns how many stay. No reference count changes:
    the caller takes the leaving ones from the end and lets them go with one range removal, since
    removing many objects one at a time shifts the array once per removal. */
template <typename ArrayType, typename Predicate>
int qsMoveLeavingToEnd (ArrayType& array, Predicate&& leaves)
{
    int kept = 0;

    for (int i = 0; i < array.size(); ++i)
    {
        if (leaves (array.getObjectPointerUnchecked (i)))
            continue;

        if (kept != i)
            array.swap (kept, i);

        ++kept;
    }

    return kept;
}
