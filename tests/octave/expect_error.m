function err = expect_error(f, identifier, message)
%EXPECT_ERROR  Calling f must end in an error with this identifier ('' for
%   none) whose message is "structpf: " followed by text containing message.
%   An identifier must be one that help structpf lists.
assert(isempty(identifier) || any(strcmp(listed_identifiers(), identifier)), ...
       'the module lists no identifier "%s"', identifier);
try
  f();
catch err
  assert(strcmp(err.identifier, identifier), 'identifier "%s", expected "%s" (message: %s)', ...
         err.identifier, identifier, err.message);
  prefix = 'structpf: ';
  assert(strncmp(err.message, prefix, numel(prefix)), 'message without the function name: %s', err.message);
  text = err.message(numel(prefix) + 1:end);
  assert(~strncmp(text, 'structpf', 8), 'the function name twice: %s', err.message);
  assert(~isempty(strfind(text, message)), 'message "%s" lacks "%s"', err.message, message);
  return;
end
error('no error, expected %s', identifier);
end
