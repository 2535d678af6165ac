// Small checks shared by the page tests.
import assert from 'node:assert/strict';

export function near(actual, expected, tolerance, message) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${message ?? ''} ${actual} is not within ${tolerance} of ${expected}`);
}

// A value from the sandbox or the page as plain data, for deepEqual.
export function plain(value) {
  return JSON.parse(JSON.stringify(value));
}
