function test_bracket_failure()
% A failed bracket prints three lines, ends the call with its message, and
% the session goes on with unchanged results.
in = structpf_case();
[refL, refV] = call_structpf(in);

bad = in;
bad.debt(3) = -80;  % value(upper) is not a number at the third observation
ref = host_call(bad);
assert(ref.failed && numel(ref.printed) == 3, 'host_call did not fail with three lines');
assert(strcmp(ref.printed{2}, sprintf('%f ', bad.equity(3) * exp(-5 * bad.params.delta))), ...
       'second line %s is not the first grid point''s equity value', ref.printed{2});

for nout = 1:2
  file = [tempname() '.txt'];
  diary(file);
  failed = false;
  try
    if nout == 1
      call_structpf(bad);
    else
      [~, ~] = call_structpf(bad);
    end
  catch err
    failed = true;
  end
  diary('off');
  text = fileread(file);
  delete(file);
  assert(failed, 'no error with %d output(s)', nout);
  assert(strcmp(err.message, 'structpf: bracketing is not done in GetlnV_center'), 'message: %s', err.message);
  assert(strcmp(err.identifier, 'structpf:bracket'), 'identifier: %s', err.identifier);
  assert(any(strcmp(listed_identifiers('failure'), err.identifier)), 'help structpf lists no failure %s', ...
         err.identifier);
  expected = sprintf('%s\n', ref.printed{:});
  assert(strcmp(text, expected), 'printed [%s], expected [%s]', text, expected);

  [l, v] = call_structpf(in);
  expect_same_words(l, hex_words(refL), 'logLik after the failure');
  expect_same_words(v, hex_words(refV), 'meanV after the failure');
end
end
