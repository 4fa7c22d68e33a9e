function ids = listed_identifiers(kind)
%LISTED_IDENTIFIERS  The identifiers that help structpf lists, which is the
%   gateway's table of them (gateway_tests hold the help to it): all of
%   them, or with kind 'refusal', 'failure' or 'warning' those listed under
%   that kind's heading.
persistent listed
if isempty(listed)
  listed = struct('id', {}, 'kind', {});
  headings = {'Refusals,', 'refusal'; 'Failures of the run,', 'failure'; 'The warning,', 'warning'};
  current = '';
  for line = strsplit(evalc('help structpf'), "\n")
    text = strtrim(line{1});
    for h = 1:rows(headings)
      if strncmp(text, headings{h, 1}, numel(headings{h, 1}))
        current = headings{h, 2};
      end
    end
    token = regexp(text, '^(structpf:[A-Za-z]+)\s', 'tokens', 'once');
    if ~isempty(current) && ~isempty(token)
      listed(end + 1) = struct('id', token{1}, 'kind', current); %#ok<AGROW>
    end
  end
  assert(~isempty(listed), 'help structpf lists no identifiers');
end
if nargin < 1
  ids = {listed.id};
else
  ids = {listed(strcmp({listed.kind}, kind)).id};
end
end
