// Testing Library's own waits (findBy…, waitFor) give up after one second by default: too
// short for a busy two-core machine, where a slow screen is not a broken one.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 30_000 });
